// A program whose code shows the hardening it was built with: a function of namespace ravix with a buffer
// on its stack (the stack protector) and a copy into it whose length is known only at run time (the
// checked memcpy of _FORTIFY_SOURCE). With HARDENING_FIXTURE_OWN_COPY it copies byte by byte instead and
// calls no function of the C library that has a checked form.
#include <cstddef>
#include <cstring>

namespace ravix {

int firstByteOf(const char* text, std::size_t length)
{
    char buffer[64];
#ifdef HARDENING_FIXTURE_OWN_COPY
    // Each byte changed on the way: no compiler turns the loop into a memcpy.
    for (std::size_t i = 0; i < length; ++i)
        buffer[i] = static_cast<char>(text[i] ^ 0x20);
#else
    std::memcpy(buffer, text, length);
#endif
    return buffer[0];
}

} // namespace ravix

int main(int argc, char** argv)
{
    return ravix::firstByteOf(argv[0], std::strlen(argv[0]) % 64 + 1) == argc ? 1 : 0;
}
