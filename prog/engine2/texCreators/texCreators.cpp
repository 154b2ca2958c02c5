/*
 * Creates textures from names using two creators. The DDS creator loads .dds files directly and
 * .ddsx files from the virtual ROM file system or from disk. The image creator loads an image file
 * into a TexImage32 and builds a texture from it. Both creators apply options from the name to the
 * result and return null when nothing loads.
 */
#include <3d/ost_texCreators.h>
#include <3d/ost_ddsFile.h>
#include <3d/ost_imageFiles.h>
#include <ioSys/ost_fileIo.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_memIo.h>
#include <ioSys/ost_vromfs.h>
#include <memory/ost_mem.h>
#include <workCycle/ost_mainWindow.h>
#include <stdio.h>

DdsTextureCreator dds_texture_creator;
ImageTextureCreator image_texture_creator;

BaseTexture *load_ddsx_texture_file(const char *name, int flags, int levels, const TextureNameOptions &meta)
{
  BaseTexture *tex = nullptr;
  int size = 0;
  // The virtual ROM file system is searched first. The file is opened from disk only when the name
  // is not found there.
  if (const char *data = vromfs_find_file(name, &size))
  {
    InPlaceMemLoadCB cb(data, size);
    tex = create_ddsx_tex(cb, flags, levels, texture_quality);
  }
  else
  {
    FileLoadCB cb(name);
    if (cb.fileHandle)
      tex = create_ddsx_tex(cb, flags, levels, texture_quality);
  }
  // Address modes are applied to a .ddsx texture only when the name's options ask for them.
  if (tex && (meta.flags & TextureNameOptions::FLG_DDSX_ADDR))
    apply_texture_address_modes(tex, meta);
  return tex;
}

BaseTexture *DdsTextureCreator::create(const char *name, int flags, int levels, const char *ext,
  const TextureNameOptions &meta)
{
  if (!name || (ext && strnicmp_ci(ext, ".dds", 4) != 0))
    return nullptr;
  if (meta.flags & TextureNameOptions::FLG_NONPOW2)
    flags |= TEXCF_NONPOW2;
  // ".dds", and any matching extension whose fifth character is not 'x', use the plain DDS loader.
  if (ext && ext[4] != 'x')
  {
    BaseTexture *tex = load_dds_texture_file(name, flags, levels);
    if (tex)
    {
      apply_texture_address_modes(tex, meta);
      apply_texture_anisotropy(meta, tex);
    }
    return tex;
  }
  if (ext)
    return load_ddsx_texture_file(name, flags, levels, meta);
  // With no extension, ".ddsx" is appended, so "rock" loads "rock.ddsx". A name too long for the
  // buffer gives null.
  char ddsx_name[DF_MAX_PATH];
  if (snprintf(ddsx_name, sizeof(ddsx_name), "%s.ddsx", name) >= (int)sizeof(ddsx_name))
    return nullptr;
  return load_ddsx_texture_file(ddsx_name, flags, levels, meta);
}

static bool is_pow2(int v) { return v > 0 && (v & (v - 1)) == 0; }

BaseTexture *ImageTextureCreator::create(const char *name, int flags, int levels, const char *ext,
  const TextureNameOptions &meta)
{
  TexImage32 *img = load_image_file(name, default_allocator);
  if (!img)
    return nullptr;
  flags |= 0x4C0;
  // Non-power-of-two creation is requested only when the options allow it and a side, such as a
  // width of 300, is not a power of two.
  if ((meta.flags & TextureNameOptions::FLG_NONPOW2) && (!is_pow2(img->w) || !is_pow2(img->h)))
    flags |= TEXCF_NONPOW2;
  BaseTexture *tex = create_tex(img, 0, 0, flags, levels, name);
  default_allocator->free(img);
  if (tex)
  {
    apply_texture_address_modes(tex, meta);
    apply_texture_anisotropy(meta, tex);
  }
  return tex;
}
