# Every fuzz target for about 30 seconds (side by side), from the seed
# corpora; any finding fails the run.
set -euo pipefail
fuzz/run 30
