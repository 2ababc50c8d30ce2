// The command line's "PORT:" specification, in either of the two arguments.
#include <cstdlib>
#include <string>

#include "kit/kit.h"

char progname[21] = "fuzz";

// One input: the first argument, a NUL, the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string all(reinterpret_cast<const char *>(data), size);
    size_t cut = all.find('\0');
    std::string first = all.substr(0, cut);
    std::string second = cut == std::string::npos ? std::string() : all.substr(cut + 1);
    kit_reset_all();
    int error_code = 0;
    int rc = parse_port_spec(first.c_str(), second.c_str(), &error_code);
    if (rc != 0 && error_code != 7 && error_code != 8)
        abort(); // a refused specification always says why
    kit_reset_all();
    return 0;
}
