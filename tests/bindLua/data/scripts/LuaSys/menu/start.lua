-- Included with a plain name: looks in menu/ first.
menu_started = true
ostrel.include("helper.lua")
