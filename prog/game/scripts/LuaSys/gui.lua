-- The GUI library of a GUI state: the table gui, the scaling of layouts to the screen, then the
-- library's constants, functions and classes.

gui = gui or {}

-- Layouts are written for 1024 x 768; setDest gives the screen part they are drawn into.
scale = scale or {}
scale.srcWidth = 1024
scale.srcHeight = 768
scale.destWidth = 1024
scale.destHeight = 768
scale.x = 1
scale.y = 1

function scale.setDest(w, h)
  scale.destWidth = w
  scale.destHeight = h
  scale.x = w / scale.srcWidth
  scale.y = h / scale.srcHeight
end

__registerGUIFunctions()
