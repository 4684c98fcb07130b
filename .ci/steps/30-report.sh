# The manual page of rtpsim-report must format without a single warning.
set -euo pipefail
warnings=$(groff -man -ww -z man/rtpsim-report.1 2>&1)
if [[ -n "$warnings" ]]; then
  echo "$warnings"
  exit 1
fi
echo "man/rtpsim-report.1: clean"
