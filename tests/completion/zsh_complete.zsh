# Completes a command line as a key bound to completion does in an
# interactive zsh, on a pseudo-terminal, and prints every word completion
# offered, one a line:
#
#   zsh -f zsh_complete.zsh FPATH_DIR WORKING_DIR 'hueloom-rank --fo'
#
# FPATH_DIR goes in front of $fpath, so compinit finds the _COMMAND files
# there as it finds Debian's own. The words come from a compadd wrapper
# that logs what each call adds. Exit status 2 when zsh/zpty is missing.
zmodload zsh/zpty || exit 2
emulate -L zsh
local dir=$1 cwd=$2 line=$3
local log=$(mktemp)  # removed at the end, not by a trap (below)

TERM=xterm zpty comp zsh -f -i
zpty -w comp "cd -- ${(q)cwd}; bindkey -e; PS1='> '; fpath=(${(q)dir} \$fpath)"
zpty -w comp "autoload -Uz compinit; compinit -u -D"
# Calls that collect words for the caller (-O, -A, -D) add nothing yet and
# pass as they are; every other call's words are logged.
zpty -w comp "compadd() {
  if [[ \${(j: :)@} == (|* )-[OAD]* ]]; then builtin compadd \"\$@\"; return; fi
  local -a words; builtin compadd -O words \"\$@\"
  (( \$#words )) && print -rl -- \$words >>${(q)log}; builtin compadd \"\$@\"; }"
# Ctrl-T completes, then shows a mark: the words are all logged then.
zpty -w comp "complete-then-mark() { zle complete-word; zle -M done\$((6 * 7)); }"
zpty -w comp "zle -N complete-then-mark; bindkey '^T' complete-then-mark"
# Completion ignores a key pressed while keys wait to be read: the line is
# typed at a prompt with nothing pending.
zpty -w comp "print -r -- ready\$((6 * 7))"
zpty -r -m comp out '*ready42*' >/dev/null
zpty -w -n comp "$line"$'\C-t'
zpty -r -m comp out '*done42*' >/dev/null
# No EXIT trap removes the log: the pseudo-terminal's child is forked from
# this shell and would run it when zpty -d ends it.
sort -u -- $log
rm -f -- $log
zpty -d comp
