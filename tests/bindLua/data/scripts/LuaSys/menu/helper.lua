helper_from = "menu"
