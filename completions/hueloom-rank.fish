# fish completion for hueloom-rank: its options with what they do, the words
# of --format, --distance and --background, and file names where a file goes. Installed as
# share/fish/vendor_completions.d/hueloom-rank.fish.

complete -c hueloom-rank -s l -l list -r -F -d 'An image list, one path per line, or a folder to walk (- reads standard input)'
complete -c hueloom-rank -s 0 -l null -d 'List items end at NUL bytes (find -print0)'
complete -c hueloom-rank -s p -l palette -x -d 'A palette query: COLOUR[:PERCENT] items separated by ; or ,'
complete -c hueloom-rank -s q -l queries -r -F -d 'Palette queries, one per line'
complete -c hueloom-rank -s x -l exclude -x -d 'Leave out images with more than PCT% (default 5) near COLOUR'
complete -c hueloom-rank -l palette-of -d "Print each image's palette and rank nothing"
complete -c hueloom-rank -s k -l top -x -d 'Results per query (0: every image)'
complete -c hueloom-rank -s f -l format -x -a 'text tsv json html' -d 'The output format'
complete -c hueloom-rank -s d -l distance -x -a 'perceptual rgb' -d 'The colour distance: perceptual (default) or rgb (hueloom\'s)'
complete -c hueloom-rank -l background -x -a 'ignore keep' -d 'A solid background: ignore (default) or keep (count it)'
complete -c hueloom-rank -s o -l output -r -F -d 'Write the results to a file, whole or not at all'
complete -c hueloom-rank -s e -l explain -d 'Show the flow behind each distance'
complete -c hueloom-rank -l all-copies -d 'Show every copy of a picture on its own'
complete -c hueloom-rank -s j -l jobs -x -d 'Decoding processes and search threads'
complete -c hueloom-rank -s s -l store -r -F -d 'Keep the descriptors in a SQLite file (repeatable: searched as one)'
complete -c hueloom-rank -l shard -x -d 'Only the K-th of N slices of the collection (K/N)'
complete -c hueloom-rank -l merge -r -F -d 'Merge the results files of shards into one ranking'
complete -c hueloom-rank -l prune -d "Remove the store's entries of files that are gone"
complete -c hueloom-rank -s v -l verbose -d 'End with a summary line even off a terminal'
complete -c hueloom-rank -l quiet -d 'Show the warnings only as one line that counts them'
complete -c hueloom-rank -l serve -x -d 'Serve a colour search page and its API until Ctrl-C, on [ADDR:PORT]'
complete -c hueloom-rank -l allow-host -x -d 'With --serve, a host name the page may be reached by'
complete -c hueloom-rank -s h -l help -d 'Show the options and exit'
complete -c hueloom-rank -s V -l version -d 'Show the version and exit'
complete -c hueloom-rank -l formats -d 'Show the image formats this build reads and exit'
