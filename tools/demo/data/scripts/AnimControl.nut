// The characters' animation controllers: the heroine walks at 1.5 m/s and runs at 4 m/s; the
// lizardman is the walking enemy's controller; anything else gets the plain controller.

class HeroAnimController extends ::AnimCharController {
  function getVelocity(state) {
    local k = state.charMoveType == ::CMT_RUN ? 4.0 : state.charMoveType == ::CMT_WALK ? 1.5 : 0.0
    return state.moveDir * k
  }
}

::create_anim_controller <- function(name) {
  if (name == "BaseEnemyAnimCtrl")
    return ::BaseEnemyAnimCtrl()
  if (name == "HeroAnimController")
    return ::HeroAnimController()
  return ::AnimCharController()
}
