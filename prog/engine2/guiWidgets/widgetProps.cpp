// The descriptor base of the widgets: the node's keys first, then the widget's own.
#include <guiLua/ost_guiWidgets.h>
#include <guiLua/ost_guiProps.h>

// Builds the node's descriptor here; every index below FIRST is answered by it.
GuiWidgetProps::GuiWidgetProps(GuiNode *n) : node(n), base(new GuiNodeProps(n)) {}

int GuiWidgetProps::getPropCount()
{
  // ownKeys reports the widget's key count through its argument; the node's FIRST keys come before
  // them, so with 3 own keys the total is FIRST + 3.
  int count = 0;
  ownKeys(count);
  return FIRST + count;
}

int GuiWidgetProps::getPropType(int i)
{
  if (i < FIRST)
    return base->getPropType(i);
  int count = 0;
  const Key *keys = ownKeys(count);
  // An index past the widget's own keys gives PROPTYPE_NONE instead of reading beyond the key
  // table.
  return i - FIRST < count ? keys[i - FIRST].type : PROPTYPE_NONE;
}

const char *GuiWidgetProps::getPropName(int i)
{
  if (i < FIRST)
    return base->getPropName(i);
  int count = 0;
  const Key *keys = ownKeys(count);
  return i - FIRST < count ? keys[i - FIRST].name : nullptr;
}

// The widget's own keys are neither read nor written here: bool reads and both setters give false,
// text reads give an empty string and subproperties null.
bool GuiWidgetProps::getBool(int i) { return i < FIRST && base->getBool(i); }
const char *GuiWidgetProps::getText(int i) { return i < FIRST ? base->getText(i) : ""; }
PropertiesAccess *GuiWidgetProps::getSubprop(int i) { return i < FIRST ? base->getSubprop(i) : nullptr; }
bool GuiWidgetProps::setBool(int i, bool v) { return i < FIRST && base->setBool(i, v); }
bool GuiWidgetProps::setText(int i, const char *v) { return i < FIRST && base->setText(i, v); }
bool GuiWidgetProps::loadSubBlock(const DataBlock &blk)
{
  // The shared handling sees the block first; the node's descriptor gets it only when that returns
  // false.
  return PropertiesAccess::loadSubBlock(blk) || base->loadSubBlock(blk);
}
