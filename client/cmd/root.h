// The root command `cvql`: options, configuration start-up and the run
// function that opens the connection and runs one-shot mode or the shell.
#ifndef CVQL_CLIENT_CMD_ROOT_H_
#define CVQL_CLIENT_CMD_ROOT_H_

#include <string>

#include "platform/error/error.h"

namespace cvql::cmd {

// Parses the arguments and runs the root command. On an error prints
// "Error: <message>" on standard error; gives the exit status.
int Execute(int argc, char** argv);

// The configuration file: the `config` option when set, else
// ".corvane.yaml" in CV_HOME or the home directory.
Result<std::string> getConfigFile(const std::string& config_option);

}  // namespace cvql::cmd

#endif  // CVQL_CLIENT_CMD_ROOT_H_
