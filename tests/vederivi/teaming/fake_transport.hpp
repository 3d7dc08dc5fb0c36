// A stand-in for the command transport: the teaming tests' members.
#pragma once
