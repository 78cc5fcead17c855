// Media-info XML: what the parser accepts, the writer writes in a form that
// parses back to the same description and writes again the same.
#include <tav/assay/assay.h>

#include "../fuzz-check.h"
#include "../tavaro-setup.h"

// Called once before any input, so the library setup is not repeated per input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_tavaro();
  tav_assay_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string xml = fuzz::text(data, size);
  GError* error = nullptr;
  TavAssayMediaDescriptor* first = tav_assay_media_descriptor_parser_new_from_xml(nullptr, xml.c_str(), &error);
  if (first == nullptr) {
    // Refusing without a GError counts as a failure.
    fuzz::require(error != nullptr, "a refused media info comes with an error");
    g_error_free(error);
    return 0;
  }
  gchar* written = tav_assay_media_descriptor_to_xml(first);
  // The first parse succeeded, so error is still NULL here and only this parse can set it.
  TavAssayMediaDescriptor* second = tav_assay_media_descriptor_parser_new_from_xml(nullptr, written, &error);
  fuzz::require(second != nullptr, "written media info parses back",
                std::string(written) + "\n" + (error ? error->message : ""));
  // Reading back must also give an equal description, not merely some description.
  fuzz::require(tav_assay_media_descriptors_compare(first, second), "media info parses back the same", written);
  gchar* rewritten = tav_assay_media_descriptor_to_xml(second);
  // Writing the reparsed description must give the same text, so the written form is stable after
  // one round.
  fuzz::require(g_strcmp0(written, rewritten) == 0, "media-info XML is stable",
                std::string(written) + "\n" + rewritten);
  g_free(rewritten);
  g_free(written);
  g_object_unref(second);
  g_object_unref(first);
  return 0;
}
