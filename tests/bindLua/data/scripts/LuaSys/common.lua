-- Shared start-up script: runs first in every state the script system creates.
common_runs = (common_runs or 0) + 1
