// A program whose code shows the hardening it was built with: a function of namespace ravix with a buffer
// on its stack (the stack protector) and a copy into it whose length is known only at run time (the
// checked memcpy of _FORTIFY_SOURCE).
#include <cstddef>
#include <cstring>

namespace ravix {

int firstByteOf(const char* text, std::size_t length)
{
    char buffer[64];
    std::memcpy(buffer, text, length);
    return buffer[0];
}

} // namespace ravix

int main(int argc, char** argv)
{
    return ravix::firstByteOf(argv[0], std::strlen(argv[0]) % 64 + 1) == argc ? 1 : 0;
}
