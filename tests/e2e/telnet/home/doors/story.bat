sh doors/story.sh
