#ifndef TOLVANE_ORIGINPOLICY_H
#define TOLVANE_ORIGINPOLICY_H

#include <QString>
#include <QStringList>

// Which web pages the bridge serves, by the Origin header of their WebSocket
// handshake, as the allowedOrigins setting says:
// - a list of origins: only pages whose origin is on it, so a handshake
//   without an Origin is refused too; pages opened from the file system (and
//   sandboxed frames) send "null", which the list may name;
// - "*": every page, whatever its origin, as older versions did;
// - empty: the clerk decides for each origin the first time one of its pages
//   asks for the card or a face (consent); pages that send no Origin (programs
//   rather than browsers) are served, and "null" is never served, as it names
//   no one site.
class OriginPolicy
{
public:
    enum class Mode
    {
        Consent,
        Listed,
        Everyone,
    };

    OriginPolicy() = default;
    // From the allowedOrigins setting: origins separated by commas, compared in
    // the form browsers send (see normalised); an entry that had to be
    // normalised otherwise than in blanks, letter case or a trailing "/" is
    // named in one warning; an entry that is no origin ("scheme://host[:port]"
    // or "null") is left out with a warning.
    static OriginPolicy fromSetting(const QString &text);

    Mode mode() const { return policyMode; }
    // Whether the handshake of a page of `origin` (the header's value as sent,
    // a null string for no header) is answered at all; with consent, whether
    // it is served is decided later.
    bool admitsHandshake(const QString &origin) const;
    // Whether `origin` is named by the list (never so without a list).
    bool isListed(const QString &origin) const;
    // Whether the clerk decides about the pages of `origin`: with consent, for
    // every page that sent an Origin.
    bool needsConsent(const QString &origin) const;
    QStringList allowedOrigins() const { return origins; }

    // An origin as browsers send it, which is how the lists hold it: trimmed,
    // in lower case, without a trailing "/", an international host in its
    // ASCII form ("xn--…") and the scheme's default port left out. A text that
    // is no site origin comes back trimmed, in lower case, without the "/".
    static QString normalised(const QString &origin);
    // Whether `origin` (normalised) names one web site: "scheme://host[:port]".
    static bool isSiteOrigin(const QString &origin);
    // The site origins of a comma list, normalised, each once, in order;
    // entries that are none are left out.
    static QStringList siteOrigins(const QString &list);
    // The entries of a comma list whose normalised form differs from how they
    // are written (other than in blanks, letter case or a trailing "/"), each
    // as "written -> normalised".
    static QStringList rewrittenEntries(const QString &list);

    // The host of a site origin (ASCII form, IPv6 without brackets); empty for none.
    static QString hostOf(const QString &origin);
    // The part of a site origin's host that one owner registers: the public
    // suffix and the label before it ("attacker.com" for
    // "https://login.platform.gov.cn.attacker.com"). IP addresses, "localhost"
    // and names without a known public suffix are the whole host.
    static QString registrableDomain(const QString &origin);
    // How the run log names a page's origin: quoted, or "no origin".
    static QString logName(const QString &origin);

private:
    Mode policyMode = Mode::Consent;
    QStringList origins;
};

#endif
