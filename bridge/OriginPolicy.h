#ifndef TOLVANE_ORIGINPOLICY_H
#define TOLVANE_ORIGINPOLICY_H

#include <QString>
#include <QStringList>

// Which web pages the bridge serves, by the Origin header of their WebSocket
// handshake. Without a list every page is served, whatever its origin; with
// one, only pages whose origin is on it, so a handshake without an Origin is
// refused too. Pages opened from the file system send "null", which the list
// may name.
class OriginPolicy
{
public:
    OriginPolicy() = default;
    // From the allowedOrigins setting: origins separated by commas. Blanks around
    // each, letter case and a trailing "/" do not count; an entry that is no
    // origin ("scheme://host[:port]" or "null") is left out with a warning.
    static OriginPolicy fromSetting(const QString &text);

    bool isRestricted() const { return restricted; }
    // `origin` is the header's value as sent; a null string stands for no header.
    bool isAllowed(const QString &origin) const;
    // Whether `origin` is named by the list (never so without a list).
    bool isListed(const QString &origin) const;
    QStringList allowedOrigins() const { return origins; }

private:
    static QString normalised(const QString &origin);

    bool restricted = false;
    QStringList origins;
};

#endif
