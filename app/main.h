#pragma once

// The program's main function; its return value is the process exit code.
int qMain(int argc, char** argv);
