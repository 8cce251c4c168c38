#pragma once

// The whole application (screens, session, call, real media engine) as a
// second person in a voice benchmark, run as a process of its own so that
// its CPU and memory are its own. The parent passes its sign-in and audio
// devices in the environment (AppSettings, tests/home/AppProcess.h).
// It prints one line per step: "home <MiB>" at the home screen, "call <MiB>"
// in the call with its microphone on; then, for each line "cpu <seconds>"
// read from its input, "cpu <percent of one core>"; for "cycles <n>", that
// many leaves and joins, then "cycled <MiB after the first> <MiB after the
// last>"; on "quit" it leaves and ends.
int runAppInCall(int argc, char *argv[]);
