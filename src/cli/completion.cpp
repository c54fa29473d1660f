/*
 * Builds the bash and PowerShell completion scripts as text. Each function fills one fmt template,
 * in which the caller's command names are the only variable part; Joined writes them in the list
 * syntax of the shell. Flags, families and shells are fixed words in the templates, so a new one
 * has to be added there by hand.
 */
#include "cli/completion.h"

#include <fmt/format.h>

namespace marbek::cli {

namespace {

// Words are not escaped, so they must not contain the quote or separator. With ", " and "'" the
// words a and b become 'a', 'b'; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& words, const char* separator, const char* quote) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : separator) + std::string(quote) + w + quote;
  return out;
}

}  // namespace

std::string BashCompletion(const std::vector<std::string>& commands) {
  // Doubled braces come out as single ones; the lone {} takes the commands. The first line must go
  // on starting with "# bash completion", because the sed in the load command prints from there.
  // The previous word is tested before the current one, so files are offered after --output even
  // if the word starts with a dash. Commands are offered only as the first word; elsewhere the
  // empty reply lets "-o default" complete file names.
  return fmt::format(R"(# bash completion for marbek                              -*- shell-script -*-
# Load it with:  source <(marbek completion 2>/dev/null | sed -n '/^# bash completion/,$p')
_marbek() {{
  local cur prev
  cur="${{COMP_WORDS[COMP_CWORD]}}"
  prev="${{COMP_WORDS[COMP_CWORD-1]}}"
  case "$prev" in
    -i|--input|-c|--config|-f|--frame|-o|--output|--fees)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "--input --config --frame --profit --resume --output --fees --run --open --check --keep --older-than --dry-run --help" -- "$cur"))
    return
  fi
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "{}" -- "$cur"))
  fi
}}
complete -o default -F _marbek marbek
)",
                     Joined(commands, " ", ""));
}

std::string PowerShellCompletion(const std::vector<std::string>& commands) {
  // $before holds the words that end before the cursor, leaving out the one being typed: for
  // "marbek ex" with the cursor at its end it is just marbek. A command is looked for anywhere
  // after the program name, so commands are still offered after leading flags, and no longer once
  // one is present. Folders get a trailing separator so that completion can go on into them.
  return fmt::format(R"(# PowerShell completion for marbek
# Load it now:             marbek completion powershell | Out-String | Invoke-Expression
# Or for every session:    marbek completion powershell >> $PROFILE
Register-ArgumentCompleter -Native -CommandName 'marbek', 'marbek.exe' -ScriptBlock {{
  param($wordToComplete, $commandAst, $cursorPosition)
  $commands = @({})
  $flags = @('--input', '-i', '--config', '-c', '--frame', '-f', '--profit', '-p', '--resume', '--output', '-o',
             '--fees', '--run', '--open', '--check', '--install', '--family', '--keep', '--older-than', '--dry-run',
             '--help')
  $families = @('basic', 'beauty', 'food_beverages')
  $shells = @('bash', 'powershell')
  $before = @($commandAst.CommandElements | Where-Object {{ $_.Extent.EndOffset -lt $cursorPosition }} |
              ForEach-Object {{ $_.ToString() }})
  $previous = if ($before.Count -gt 0) {{ $before[-1] }} else {{ '' }}
  function Offer($candidates) {{
    $candidates | Where-Object {{ $_ -like "$wordToComplete*" }} | ForEach-Object {{
      [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)
    }}
  }}
  if ($previous -match '^(-i|--input|-c|--config|-f|--frame|-o|--output|--fees|--install)$') {{
    $dir = Split-Path -Path $wordToComplete -Parent
    Get-ChildItem -Path "$wordToComplete*" -ErrorAction SilentlyContinue | ForEach-Object {{
      $path = if ($dir) {{ Join-Path $dir $_.Name }} else {{ $_.Name }}
      if ($_.PSIsContainer) {{ $path += [System.IO.Path]::DirectorySeparatorChar }}
      $text = if ($path -match '\s') {{ "'$path'" }} else {{ $path }}
      [System.Management.Automation.CompletionResult]::new($text, $path, 'ProviderItem', $path)
    }}
    return
  }}
  if ($previous -eq '--family') {{ Offer $families; return }}
  if ($previous -eq 'completion') {{ Offer $shells; return }}
  if ($wordToComplete -like '-*') {{ Offer $flags; return }}
  $command = $before | Select-Object -Skip 1 | Where-Object {{ $commands -contains $_ }} | Select-Object -First 1
  if (-not $command) {{ Offer $commands }}
}}
)",
                     Joined(commands, ", ", "'"));
}

}  // namespace marbek::cli
