#include <cstdio>

#include "platform/netext/netd/BlockHolder.h"

// ravix-block-holder [SOCKET]: keeps ravix-netd's nftables socket while ravix-netd is down.
int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && argv[1][0] != '/')) {
        (void)std::fprintf(stderr, "usage: ravix-block-holder [/path/of/its/socket]\n");
        return 2;
    }
    return ravix::platform::runBlockHolder(argc == 2 ? argv[1] : ravix::platform::kDefaultBlockHolderSocket);
}
