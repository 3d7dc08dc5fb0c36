// TEST STAND-IN for a call the section writes make that another area owns and that has
// not landed yet: the client API's section size query. Tests only; the lead removes it
// when the real one lands.
#pragma once
