helper_from = "scripts"
