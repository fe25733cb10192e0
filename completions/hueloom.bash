# bash completion for hueloom: the query image, or one of its four options.
# Installed as share/bash-completion/completions/hueloom.

_hueloom() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  # hueloom reads its first argument only; the rest are ignored.
  ((COMP_CWORD == 1)) || return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-h --help -V --version' -- "$cur"))
  elif declare -F _filedir >/dev/null; then
    _filedir
  else
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _hueloom hueloom
