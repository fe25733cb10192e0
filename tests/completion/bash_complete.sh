# Completes a command line as TAB does in bash and prints the words offered,
# one a line:
#
#   bash --norc --noprofile bash_complete.sh DATA_DIR 'hueloom-rank --fo'
#
# With bash-completion installed, its loader finds the command's file under
# DATA_DIR/bash-completion/completions, as it finds /usr/local/share's in a
# user's shell; without it, that file is sourced as it is. The line is cut
# into words as readline cuts it: at blanks and after '='.
data=$1
line=$2
read -ra parts <<<"$line"
words=()
for part in "${parts[@]}"; do
  while [[ $part =~ ^([^=]*)=(.*)$ ]]; do
    [[ -n ${BASH_REMATCH[1]} ]] && words+=("${BASH_REMATCH[1]}")
    words+=('=')
    part=${BASH_REMATCH[2]}
  done
  [[ -n $part ]] && words+=("$part")
done
[[ $line == *' ' ]] && words+=('')
command=${words[0]}

if [[ -r /usr/share/bash-completion/bash_completion ]]; then
  . /usr/share/bash-completion/bash_completion
  XDG_DATA_DIRS=$data:/usr/share
  __load_completion "$command" || exit 3
else
  . "$data/bash-completion/completions/$command" || exit 3
fi
parameters=$(complete -p "$command") || exit 3
function=$(sed -E 's/.* -F ([^ ]+) .*/\1/' <<<"$parameters")

COMP_WORDS=("${words[@]}")
COMP_CWORD=$((${#words[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
COMPREPLY=()
"$function" "$command" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
