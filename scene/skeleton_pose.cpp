// The slot table and the pose.
#include "scene/skeleton_pose.h"

animation_pose_hooks pose_hooks;
