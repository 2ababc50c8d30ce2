// The two options every program of the installation answers the same way, whatever else its
// command line means: --help (the usage on standard output) and --version.
#pragma once

// 1 when argv[1] is --help or --version and the answer has been printed (exit 0 then); usage
// is the whole text, ending with a line end.
int cli_help_or_version(int argc, char **argv, const char *program, const char *usage);
