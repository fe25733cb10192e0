# bash completion for hueloom-rank: its options, the words of --format,
# --distance and --background, and file names where a file goes (the list or folder, the
# queries file, the store, the output, the query images). Installed as
# share/bash-completion/completions/hueloom-rank, where bash-completion
# loads it the first time hueloom-rank is completed; it also works sourced
# on its own.

_hueloom_rank_files() {
  # bash-completion's own, when it is loaded, quotes and expands ~ as
  # users expect; plain compgen otherwise.
  if declare -F _filedir >/dev/null; then
    _filedir
  else
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$1"))
  fi
}

_hueloom_rank() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits --format=json at the '=': complete the value of the
  # option before it.
  if [[ $cur == = ]] && ((COMP_CWORD > 1)); then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()

  case $prev in
    -f | --format)
      COMPREPLY=($(compgen -W 'text tsv json html' -- "$cur"))
      return
      ;;
    -d | --distance)
      COMPREPLY=($(compgen -W 'perceptual rgb' -- "$cur"))
      return
      ;;
    --background)
      COMPREPLY=($(compgen -W 'ignore keep' -- "$cur"))
      return
      ;;
    -l | --list | -q | --queries | -s | --store | -o | --output | --merge)
      _hueloom_rank_files "$cur"
      return
      ;;
    -p | --palette | -x | --exclude | -k | --top | -j | --jobs | --shard | --serve | --allow-host)
      # a palette text, a colour, a number, K/N, an address or a host
      # name: nothing to offer
      return
      ;;
  esac

  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      _hueloom_rank_files "$cur"
      return
    fi
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-l --list -0 --null -p --palette -q --queries
      -x --exclude --palette-of -k --top -f --format -d --distance --background -o --output
      -e --explain --all-copies -j --jobs -s --store --shard --merge --prune
      -v --verbose --quiet --serve --allow-host -h --help -V --version --formats
      --' -- "$cur"))
    return
  fi
  _hueloom_rank_files "$cur"
}

complete -F _hueloom_rank hueloom-rank
