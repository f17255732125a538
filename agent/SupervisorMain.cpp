/*
 * Hands the process over to the supervisor and returns its exit code.
 */
#include "agent/AgentSupervisor.h"

int main(int argc, char** argv) { return orvane::agent::AgentSupervisor::main(argc, argv); }
