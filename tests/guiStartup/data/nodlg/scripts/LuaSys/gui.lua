__registerGUIFunctions()
