# worker_display_name: display names and alias links
