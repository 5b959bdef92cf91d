// Shell completion for torvdb, made from the command table (cli.h) so that
// it offers what the commands take: their names, their options, an
// option's values (the choices, or directories and files), and the
// operands. The files in completion/ are these texts; a test holds them to
// the table (PELMORA_UPDATE_COMPLETION=1 has it write them anew).
#pragma once

#include <string>
#include <string_view>

namespace torvdb {

// The completion script for `shell`: "bash" (completion/torvdb), "zsh"
// (completion/_torvdb) or "fish" (completion/torvdb.fish); "" for any other.
std::string CompletionScript(std::string_view shell);

}  // namespace torvdb
