#include "driver/run_loop.hpp"

int main(int argc, char** argv)
{
    return run_nimbex(argc, argv);
}
