# worker_image: the image payload (decode, downscale, JPEG, Base64).
