-- The gui library without layout scaling.
gui = {}
scale = {}
function scale.setDest(w, h) end
__registerGUIFunctions()
