#include "names.hpp"

#include <cstring>

std::string helper_suffix(std::uint32_t process_id, int attempt)
{
    std::string suffix(1, '.');
    suffix += std::to_string(process_id);
    if (attempt != 0) {
        suffix += '.';
        suffix += std::to_string(attempt);
    }
    return suffix;
}

// Any number of digits and dots after the first dot: a helper of another
// process, or of a try past those this build makes, is told as one too.
bool is_helper_of(const std::string& name, const char* temporary)
{
    const std::size_t n = std::strlen(temporary);
    if (name.size() < n + 2 || name.compare(0, n, temporary) != 0 || name[n] != '.' || name[n + 1] == '.')
        return false;
    for (std::size_t k = n + 1; k < name.size(); ++k)
        if ((name[k] < '0' || name[k] > '9') && name[k] != '.')
            return false;
    return true;
}
