#pragma once

#include <cctype>
#include <string>

// A table case's description as a GoogleTest name: letters, digits and '_'.
inline std::string case_name(std::string what)
{
    for (char& ch : what)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return what;
}
