# Every file make install puts under its prefix, and the Debian package
# under /usr: the programs, their man pages, their completions. Nothing
# else: no test, no benchmark, no header.
set(HUELOOM_INSTALLED_FILES
  bin/hueloom
  bin/hueloom-rank
  share/bash-completion/completions/hueloom
  share/bash-completion/completions/hueloom-rank
  share/fish/vendor_completions.d/hueloom-rank.fish
  share/fish/vendor_completions.d/hueloom.fish
  share/man/man1/hueloom-rank.1
  share/man/man1/hueloom.1
  share/zsh/vendor-completions/_hueloom
  share/zsh/vendor-completions/_hueloom-rank
)
