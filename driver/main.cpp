/*
 * Hands the arguments to run_nimbex, on Windows converted from wide characters first.
 */
#include "driver/run_loop.hpp"
#include "platform/host.hpp"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    return run_nimbex(argc, utf8_arguments(argc, argv));
}
#else
int main(int argc, char** argv)
{
    return run_nimbex(argc, argv);
}
#endif
