// The translator's code is the example's, compiled into every test program.
#include "../../examples/translator/englishTranslator.cpp"
