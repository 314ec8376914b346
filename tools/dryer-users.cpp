// Makes the panel's user files: adds, removes and lists the users of "users.dat" and "admins.dat".
#include <unistd.h>

#include <cstdio>

#include "framework/Users.h"

int main(int argc, char** argv) {
    return RunUsersTool(argc, argv, STDIN_FILENO, stdout, stderr);
}
