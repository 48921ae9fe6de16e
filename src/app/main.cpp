// The process entry: the client on the real windowing backend.

#include "app/client_main.h"

int main(int argc, char** argv) { return harrowdeck::app::run_client(argc, argv); }
