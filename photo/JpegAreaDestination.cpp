/*
 * Collects libjpeg's output in a staging block and copies each full block, then the final partial
 * one, into the caller's area. The length word follows the bytes delivered so far. Running out of
 * room clears the area's written bytes and leaves through libjpeg's error exit, which must not
 * return.
 */
#include "photo/JpegAreaDestination.h"

#include <cstring>

#include <jerror.h>

namespace krdx {

namespace {

JpegAreaDestination* DestinationOf(j_compress_ptr cinfo) {
  return reinterpret_cast<JpegAreaDestination*>(cinfo->dest);
}

void Abandon(j_compress_ptr cinfo) {
  JpegAreaDestination* dest = DestinationOf(cinfo);
  std::memset(dest->area, 0, static_cast<std::size_t>(dest->written));
  dest->written = 0;
  *dest->lengthWord = 0;
  ERREXIT(cinfo, JERR_BUFFER_SIZE);
}

void Deliver(j_compress_ptr cinfo, int32_t count) {
  JpegAreaDestination* dest = DestinationOf(cinfo);
  // Checked before the copy, relying on Abandon not coming back: with capacity 10000 and 8192
  // written, 1808 remain, so another 4096-byte block is refused whole.
  if (count > dest->capacity - dest->written) Abandon(cinfo);
  std::memcpy(dest->area + dest->written, dest->staging, static_cast<std::size_t>(count));
  dest->written += count;
  *dest->lengthWord = dest->written;
}

void StartDestination(j_compress_ptr cinfo) {
  JpegAreaDestination* dest = DestinationOf(cinfo);
  // Image pool memory goes when the image finishes or aborts, so each start takes a new block.
  dest->staging = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                 kJpegStagingSize));
  dest->pub.next_output_byte = dest->staging;
  dest->pub.free_in_buffer = kJpegStagingSize;
}

boolean EmptyDestination(j_compress_ptr cinfo) {
  JpegAreaDestination* dest = DestinationOf(cinfo);
  // libjpeg calls this with the block full and expects all of it written, whatever free_in_buffer
  // says.
  Deliver(cinfo, kJpegStagingSize);
  dest->pub.next_output_byte = dest->staging;
  dest->pub.free_in_buffer = kJpegStagingSize;
  return TRUE;
}

void FinishDestination(j_compress_ptr cinfo) {
  JpegAreaDestination* dest = DestinationOf(cinfo);
  // The unfilled rest is not data: 4000 bytes free means 96 to deliver.
  const int32_t count = kJpegStagingSize - static_cast<int32_t>(dest->pub.free_in_buffer);
  if (count != 0) Deliver(cinfo, count);
}

}  // namespace

void InstallAreaDestination(j_compress_ptr cinfo, uint8_t* area, int32_t capacity,
                            int32_t* length) {
  auto* dest = static_cast<JpegAreaDestination*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegAreaDestination)));
  dest->pub.init_destination = StartDestination;
  dest->pub.empty_output_buffer = EmptyDestination;
  dest->pub.term_destination = FinishDestination;
  dest->pub.next_output_byte = nullptr;
  dest->pub.free_in_buffer = 0;
  dest->area = area;
  dest->capacity = capacity;
  dest->lengthWord = length;
  dest->written = 0;
  dest->staging = nullptr;
  *length = 0;
  cinfo->dest = &dest->pub;
}

}  // namespace krdx
