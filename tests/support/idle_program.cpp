// Does nothing for a minute, or for as many seconds as its argument says:
// it stands for another program that runs while a test goes on.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
