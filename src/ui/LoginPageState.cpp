#include "LoginPageState.h"
