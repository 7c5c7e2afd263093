/*
 * Splits a form body at each '&' and each pair at its first '=', storing the decoded name and
 * value in a multimap that value() searches for the first entry. A pair without '=' gives an empty
 * value; empty pairs from "&&" or a trailing "&" are skipped.
 */
#include "tools/facestandin/FormFields.h"

#include "shell/base/HexDigit.h"

#include <cctype>

FormFields::FormFields(const std::string &body)
{
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            const std::string name = pair.substr(0, equals);
            const std::string text = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
            fields.emplace(decode(name), decode(text));
        }
        // Stepping past the '&' ends the loop once start passes the body's end, so "a=1&" yields
        // one pair.
        start = end + 1;
    }
}

std::string FormFields::value(const std::string &name) const
{
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

std::string FormFields::decode(const std::string &text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && tolvane::hexDigit(text[i + 1]) >= 0
            && tolvane::hexDigit(text[i + 2]) >= 0) {
            // Two hex digits make one byte, as "%41" gives 4*16+1 = 65; a '%' without two digits
            // the helper accepts is copied as it stands.
            decoded += char(tolvane::hexDigit(text[i + 1]) * 16 + tolvane::hexDigit(text[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}
