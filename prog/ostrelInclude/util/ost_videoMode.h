#pragma once
// Screen resolutions as settings texts. The mode lists and the launcher spell them "1280 x 720";
// the shipped settings write "1280x720". Both read the same: compare through these, never as text.

// The largest side a mode may have: as large as any display lists (the drivers' largest target).
const int VIDEO_RESOLUTION_MAX_SIDE = 16384;

// Width and height named by the text: two numbers from 1 to VIDEO_RESOLUTION_MAX_SIDE apart by
// spaces and x's (either case); what follows them is not read. False when the text names none.
bool parse_video_resolution(const char *text, int &w, int &h);

// Whether both texts name one resolution; texts naming none compare as texts, ignoring case.
bool same_video_resolution(const char *a, const char *b);

// The text in the lists' spelling ("W x H") into out; a text naming none is copied as it is.
const char *video_resolution_spelling(const char *text, char *out, int out_size);
