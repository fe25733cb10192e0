# fish completion for hueloom: the query image, or one of its four options.
# Installed as share/fish/vendor_completions.d/hueloom.fish.

complete -c hueloom -s h -l help -d 'Show the usage and exit'
complete -c hueloom -s V -l version -d 'Show the version and exit'
