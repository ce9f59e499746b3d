/*
 * Generates the entry point that creates and runs the application object.
 */
#include "app/QHZELqUpdaterApplication.h"

START_JUCE_APPLICATION (QHZELqUpdaterApplication)
