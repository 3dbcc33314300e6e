/*
 * Hands the command line to bootstrap and returns its exit code.
 */
#include "app/bootstrap.h"

int main(int argc, char *argv[])
{
    return bootstrap(argc, argv);
}
