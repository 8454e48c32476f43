/*
 * The agents' entry point.
 */
#include "ntagent.h"

int main(int argc, char **argv)
{
    return agent_main(argc, argv);
}
