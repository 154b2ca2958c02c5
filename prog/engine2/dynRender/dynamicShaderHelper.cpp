// The material and element that batched geometry of one shader class is drawn with.
#include <debug/ost_fatal.h>
#include <shaders/ost_dynShaderBuf.h>
#include <shaders/ost_shaderMaterial.h>
#include <vector>

void DynamicShaderHelper::init(const char *class_name, const ShaderChannelTriple *channels, int channel_count,
  const char *user_name)
{
  ShaderMaterialDesc desc;
  ShaderMaterialDesc::setString(desc.className, class_name);
  // A class without a material is fatal rather than leaving a null material.
  material = new_shader_material(&desc);
  if (!material)
    OST_FATAL("No shader for class = %s", class_name);
  if (channels)
  {
    // checkChannels takes rows of three ints, so each triple is flattened as type, usage, usage
    // index; the vector lives until the check returns.
    std::vector<int> flat;
    for (int i = 0; i < channel_count; i++)
      flat.insert(flat.end(), {channels[i].t, channels[i].vbu, channels[i].vbui});
    if (!material->checkChannels((const int(*)[3])flat.data(), channel_count))
      OST_FATAL("%s - invalid channels for shader '%s'!", user_name, material->getShaderClassName());
  }
  // close releases the element first, then the material.
  elem = material->makeElement();
}

void DynamicShaderHelper::close()
{
  elem.release();
  material.release();
}
