#include <3d/ost_texCreators.h>
#include <3d/ost_imageFiles.h>

void init_texture_system()
{
  FileTextureFactory &f = file_texture_factory;
  default_texture_factory = &f;
  register_texture_creator(&dds_texture_creator);
  register_image_loader(&jpeg_image_loader);
  register_texture_creator(&image_texture_creator);
  // Start-up takes no reference on the placeholder, so it gives none back: the references on a
  // previous one belong to the textures that fell back to it.
  f.missingTexId = add_managed_texture("ui/missing.ddsx");
  f.missingTex = nullptr;
  f.useMissingTex = true;
  register_image_loader(&noext_image_loader);
  register_image_loader(&tga_image_loader);
}
