// GlyphBox entry point: platform start, then the viewer program.
int GlyphBoxMain(int argc, char** argv);
int main(int argc, char** argv) { return GlyphBoxMain(argc, argv); }
