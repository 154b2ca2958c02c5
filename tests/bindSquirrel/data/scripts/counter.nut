runCount <- ("runCount" in getroottable() ? runCount : 0) + 1
