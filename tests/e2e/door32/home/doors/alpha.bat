sh doors/d32door.sh alpha 300
