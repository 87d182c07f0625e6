// Placeholder source for an area that has no files yet.
