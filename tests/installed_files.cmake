# Every file make install puts under its prefix, and the Debian package
# under /usr: the programs, their man pages, their completions, the
# copyright and the changelog. Nothing else: no test, no benchmark, no
# header.
set(HUELOOM_INSTALLED_FILES
  bin/hueloom
  bin/hueloom-rank
  share/bash-completion/completions/hueloom
  share/bash-completion/completions/hueloom-rank
  share/fish/vendor_completions.d/hueloom-rank.fish
  share/fish/vendor_completions.d/hueloom.fish
  share/doc/hueloom/changelog.gz
  share/doc/hueloom/copyright
  share/man/man1/hueloom-rank.1.gz
  share/man/man1/hueloom.1.gz
  share/zsh/vendor-completions/_hueloom
  share/zsh/vendor-completions/_hueloom-rank
)
