// The plug-in's own translation unit; everything else comes from lintaro_exports.
