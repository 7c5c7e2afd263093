#ifndef TOLVANE_FORMFIELDS_H
#define TOLVANE_FORMFIELDS_H

#include <map>
#include <string>

// The fields of an "application/x-www-form-urlencoded" body: "%XX" escapes
// decoded, "+" read as a blank, a malformed escape kept as it stands.
class FormFields
{
public:
    explicit FormFields(const std::string &body);
    ~FormFields() = default;

    // The first value of `name`; empty when absent.
    std::string value(const std::string &name) const;

    static std::string decode(const std::string &text);

private:
    std::multimap<std::string, std::string> fields;
};

#endif
